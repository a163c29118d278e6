-- wrk: POST a 2 KB JSON body (an ordinary order document).
local items = {}
for i = 1, 20 do
  items[#items + 1] = string.format('{"sku":"SKU-%04d","name":"Garden chair model %d","qty":%d,"note":"deliver to the back door"}', i, i, i % 5 + 1)
end
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"customer":{"name":"Zoë Martin","email":"zoe@example.org"},"items":[' .. table.concat(items, ",") .. ']}'
