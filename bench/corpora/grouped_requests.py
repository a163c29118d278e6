#!/usr/bin/env python3
"""Unpacks requests/request_NN.http into the values a host puts into one grouped batch per
request, written to grouped_requests.tsv as `request<TAB>input type<TAB>text` lines (run it again
to regenerate). Groups in the order a host sends them: path, query keys and values, cookie names
and values, header name/value pairs (consecutive type-4 lines), JSON keys and string values."""

import json
from pathlib import Path
from urllib.parse import parse_qsl, urlsplit

HERE = Path(__file__).resolve().parent

URI_PATH, PARAM_KEY, PARAM_VALUE = 10, 8, 9
COOKIE_NAME, COOKIE_VALUE, HEADER_VALUE = 1, 2, 4
JSON_KEY, JSON_VALUE = 5, 6


def json_texts(document):
    keys, values, stack = [], [], [document]
    while stack:
        node = stack.pop(0)
        if isinstance(node, dict):
            for k, v in node.items():
                keys.append(k)
                stack.append(v)
        elif isinstance(node, list):
            stack.extend(node)
        elif isinstance(node, str):
            values.append(node)
    return keys, values


def groups_of(raw):
    head, _, body = raw.partition("\n\n")
    lines = head.split("\n")
    _, target, _ = lines[0].split(" ")
    url = urlsplit(target)
    headers = [line.split(": ", 1) for line in lines[1:]]
    query = parse_qsl(url.query, keep_blank_values=True)
    cookies = []
    for name, value in headers:
        if name.lower() == "cookie":
            cookies += [c.split("=", 1) for c in value.split("; ")]
    groups = [(URI_PATH, [url.path]), (PARAM_KEY, [k for k, _ in query]),
              (PARAM_VALUE, [v for _, v in query]), (COOKIE_NAME, [k for k, _ in cookies]),
              (COOKIE_VALUE, [v for _, v in cookies]),
              (HEADER_VALUE, [text for pair in headers for text in pair])]
    if body.strip():
        keys, values = json_texts(json.loads(body))
        groups += [(JSON_KEY, keys), (JSON_VALUE, values)]
    return groups


def main():
    out = []
    for number, path in enumerate(sorted((HERE / "requests").glob("request_*.http"))):
        raw = path.read_text().replace("\r\n", "\n")
        for input_type, texts in groups_of(raw):
            for text in texts:
                assert "\t" not in text and "\n" not in text
                out.append(f"{number}\t{input_type}\t{text}\n")
    (HERE / "grouped_requests.tsv").write_text("".join(out))


if __name__ == "__main__":
    main()
