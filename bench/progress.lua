-- wrk script for POST /progress over a large registry: each thread prepares its requests for
-- random known ids once, then only cycles through them, so wrk's own cost stays that of a plain GET.
-- Arguments (after --): RECORDS, the ids being bench-0 .. bench-<RECORDS-1>.

local prepared = 4096
local threads = 0

function setup(thread)
  threads = threads + 1
  thread:set("seed", threads)
end

local requests = {}
local next_request = 1

function init(args)
  local records = tonumber(args[1])
  math.randomseed(seed)
  local headers = { ["Content-Type"] = "application/json" }
  for i = 1, prepared do
    local body = '{"id":"bench-' .. math.random(0, records - 1) .. '"}'
    requests[i] = wrk.format("POST", "/progress", headers, body)
  end
end

function request()
  local chosen = requests[next_request]
  next_request = next_request % prepared + 1
  return chosen
end
