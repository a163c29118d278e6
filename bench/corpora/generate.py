#!/usr/bin/env python3
"""Writes the project's own benchmark corpora into this directory (deterministic; run it again
to regenerate). JSON bodies are not stored: the benchmarks generate them at run time."""

import json
import random
from pathlib import Path

HERE = Path(__file__).resolve().parent
rng = random.Random(20261213)

USER_AGENTS = [
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/{v}.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/{v}.0.0.0 Safari/537.36",
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/{v}.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:{v}.0) Gecko/20100101 Firefox/{v}.0",
    "Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:{v}.0) Gecko/20100101 Firefox/{v}.0",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_{m}) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.{m} Safari/605.1.15",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_{m} like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.{m} Mobile/15E148 Safari/604.1",
    "Mozilla/5.0 (Linux; Android 14; Pixel {m}) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/{v}.0.0.0 Mobile Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/{v}.0.0.0 Safari/537.36 Edg/{v}.0.0.0",
    "Mozilla/5.0 (iPad; CPU OS 16_{m} like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) CriOS/{v}.0 Mobile/15E148 Safari/604.1",
]


def user_agents():
    out = []
    for template in USER_AGENTS:
        for v in (118, 120, 122, 124, 126):
            out.append(template.format(v=v, m=v % 7 + 1))
    return out


WORDS = ["account", "order", "search", "profile", "invoice", "cart", "product", "report",
         "settings", "catalog", "blue", "shoes", "madrid", "garcia", "summer", "2024", "total"]


def headers(uas):
    rows = []
    for i in range(200):
        ua = uas[i % len(uas)]
        rows += [
            ("Host", f"shop{i % 5}.example.com"),
            ("User-Agent", ua),
            ("Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8"),
            ("Accept-Language", rng.choice(["en-US,en;q=0.9", "es-ES,es;q=0.9,en;q=0.8", "de-DE,de;q=0.7"])),
            ("Accept-Encoding", "gzip, deflate, br"),
            ("Referer", f"https://shop{i % 5}.example.com/{rng.choice(WORDS)}?page={i % 9}"),
            ("Cookie", f"session={rng.getrandbits(64):016x}; theme=dark; consent=yes"),
            ("Content-Type", rng.choice(["application/json", "application/x-www-form-urlencoded",
                                         "text/plain; charset=utf-8"])),
            ("Origin", f"https://shop{i % 5}.example.com"),
            ("If-None-Match", f'W/"{rng.getrandbits(40):010x}"'),
            ("If-Modified-Since", "Wed, 21 Oct 2015 07:28:00 GMT"),
            ("X-Request-Id", f"{rng.getrandbits(128):032x}"),
            ("Cache-Control", "no-cache"),
        ]
    return rows


def requests(uas):
    out = []
    for i in range(20):
        host = f"shop{i % 5}.example.com"
        params = "&".join(f"{rng.choice(WORDS)}={rng.choice(WORDS)}{rng.randint(1, 999)}"
                          for _ in range(rng.randint(2, 5)))
        body = {"user": {"name": rng.choice(["Ana García", "John O'Brien", "Li Wei", "Marta"]),
                         "email": f"user{i}@example.com", "age": rng.randint(18, 80)},
                "items": [{"sku": f"SKU-{rng.randint(1000, 9999)}", "qty": rng.randint(1, 4),
                           "note": rng.choice(WORDS) + " " + rng.choice(WORDS)}
                          for _ in range(rng.randint(1, 4))],
                "coupon": rng.choice(["", "SUMMER24", "WELCOME"])}
        text = json.dumps(body, ensure_ascii=False)
        data = text.encode()
        lines = [
            f"POST /api/v1/{rng.choice(WORDS)}/{rng.randint(1, 9999)}?{params} HTTP/1.1",
            f"Host: {host}",
            f"User-Agent: {uas[i % len(uas)]}",
            "Accept: application/json, text/plain, */*",
            "Accept-Language: en-US,en;q=0.9",
            "Accept-Encoding: gzip, deflate, br",
            f"Referer: https://{host}/{rng.choice(WORDS)}",
            f"Origin: https://{host}",
            f"Cookie: session={rng.getrandbits(64):016x}; theme=light; cart={rng.randint(1, 99)}",
            "Content-Type: application/json",
            f"Content-Length: {len(data)}",
            f"X-Request-Id: {rng.getrandbits(128):032x}",
            "Cache-Control: no-cache",
            "Connection: keep-alive",
        ]
        out.append("\r\n".join(lines).encode() + b"\r\n\r\n" + data)
    return out


def sink_texts():
    """index<TAB>length<TAB>db<TAB>text: an input (in characters) placed in a query or command."""
    sql, cmd = [], []
    names = ["bob", "O'Brien", "ana@example.com", "1' OR '1'='1", "42", "x'; DROP TABLE t; --"]
    for i in range(60):
        value = names[i % len(names)]
        prefix = f"SELECT id, name, email FROM users WHERE active = 1 AND name = '"
        query = prefix + value + "' ORDER BY id LIMIT 10"
        sql.append(f"{len(prefix)}\t{len(value)}\t{i % 7 + 1}\t{query}")
        arg = ["report.pdf", "a b.txt", "x; id", "$(whoami)", "file`id`.txt", "ok"][i % 6]
        prefix = "convert -density 150 /srv/uploads/"
        command = prefix + arg + " /srv/thumbs/out.png"
        cmd.append(f"{len(prefix)}\t{len(arg)}\t0\t{command}")
    return sql, cmd


def main():
    uas = user_agents()
    (HERE / "user_agents.txt").write_text("\n".join(uas) + "\n")
    (HERE / "headers.txt").write_text("\n".join(f"{n}: {v}" for n, v in headers(uas)) + "\n")
    for i, request in enumerate(requests(uas)):
        (HERE / "requests" / f"request_{i:02d}.http").write_bytes(request)
    sql, cmd = sink_texts()
    (HERE / "sql_queries.tsv").write_text("\n".join(sql) + "\n")
    (HERE / "command_lines.tsv").write_text("\n".join(cmd) + "\n")


if __name__ == "__main__":
    main()
