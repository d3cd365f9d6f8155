-- Neovim 0.7's built-in LSP client (default 150 ms change debounce) over typescript-language-server,
-- driven by lines on stdin: "make" or "clear" sets the bench line's value to a string or a number
-- and answers "ms <milliseconds>" once the diagnostics handler has the list that says so.
local cli, file = os.getenv("KIV_BENCH_LSP_CLI"), os.getenv("KIV_BENCH_FILE")
local out = io.stdout
local uri = vim.uri_from_fname(file)
local waiting = nil

local default = vim.lsp.handlers["textDocument/publishDiagnostics"]
vim.lsp.handlers["textDocument/publishDiagnostics"] = function(err, result, ctx, config)
  if result and result.uri == uri and waiting then
    local marked = false
    for _, d in ipairs(result.diagnostics or {}) do
      if d.code == 2322 and d.range.start.line == waiting.line then marked = true end
    end
    if marked == waiting.marked then
      local ms = (vim.loop.hrtime() - waiting.started) / 1e6
      waiting = nil
      out:write(string.format("ms %.3f\n", ms))
      out:flush()
    end
  end
  return default(err, result, ctx, config)
end

local client_id = vim.lsp.start_client({
  cmd = { "node", cli, "--stdio" },
  root_dir = vim.fn.fnamemodify(file, ":h:h:h"),
  name = "ts",
})
local buf = vim.fn.bufadd(file)
vim.fn.bufload(buf)
vim.api.nvim_buf_set_option(buf, "filetype", "typescript")
vim.lsp.buf_attach_client(buf, client_id)
vim.wait(60000, function()
  local c = vim.lsp.get_client_by_id(client_id)
  return c ~= nil and c.initialized
end, 10)
out:write("ready\n")
out:flush()

local here = debug.getinfo(1, "S").source:sub(2):match("(.*/)")
dofile(here .. "../lsp/stdin_lines.lua")(function(cmd)
  local last = vim.api.nvim_buf_line_count(buf) - 1
  local text = vim.api.nvim_buf_get_lines(buf, last, last + 1, false)[1]
  local s, e = text:find("= .*;$")
  waiting = { line = last, marked = cmd == "make", started = vim.loop.hrtime() }
  vim.api.nvim_buf_set_text(buf, last, s + 1, last, e - 1, { cmd == "make" and '"x"' or "1" })
end)
