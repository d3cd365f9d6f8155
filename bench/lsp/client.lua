-- Neovim's built-in LSP client over typescript-language-server, driven by lines on stdin:
-- "<method> <file> <line> <character>" answers "ms <milliseconds> <result as JSON>" on stdout,
-- timed with vim.loop.hrtime around one request and its answer. The client declares the
-- capabilities of KIV_BENCH_LSP_CAPABILITIES, the ones the page's client declares too, so that
-- the server does the same work and gives the same answers to both.
local cli, root = os.getenv("KIV_BENCH_LSP_CLI"), os.getenv("KIV_BENCH_LSP_ROOT")
local out = io.stdout
local client_id = vim.lsp.start_client({
  cmd = { "node", cli, "--stdio" },
  root_dir = root,
  name = "ts",
  capabilities = vim.json.decode(os.getenv("KIV_BENCH_LSP_CAPABILITIES")),
})
local opened = {}
local function buffer(file)
  if opened[file] then return opened[file] end
  local buf = vim.fn.bufadd(file)
  vim.fn.bufload(buf)
  vim.api.nvim_buf_set_option(buf, "filetype", "typescript")
  vim.lsp.buf_attach_client(buf, client_id)
  opened[file] = buf
  return buf
end
local client
vim.wait(30000, function()
  client = vim.lsp.get_client_by_id(client_id)
  return client ~= nil and client.initialized
end, 10)
out:write("ready\n")
out:flush()

local here = debug.getinfo(1, "S").source:sub(2):match("(.*/)")
dofile(here .. "stdin_lines.lua")(function(line)
  local method, file, row, col = line:match("^(%S+) (%S+) (%d+) (%d+)$")
  local buf = buffer(file)
  local params = {
    textDocument = { uri = vim.uri_from_fname(file) },
    position = { line = tonumber(row), character = tonumber(col) },
  }
  local started = vim.loop.hrtime()
  client.request(method, params, function(_, result)
    local ms = (vim.loop.hrtime() - started) / 1e6
    out:write(string.format("ms %.3f %s\n", ms, result == nil and "null" or vim.json.encode(result)))
    out:flush()
  end, buf)
end)
