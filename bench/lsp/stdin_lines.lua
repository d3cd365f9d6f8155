-- Hands each line read from stdin to `each` on Neovim's main loop; quits at the end of input.
return function(each)
  local stdin = vim.loop.new_pipe(false)
  stdin:open(0)
  local pending = ""
  stdin:read_start(function(_, data)
    if not data then
      vim.schedule(function() vim.cmd("qa!") end)
      return
    end
    pending = pending .. data
    while true do
      local nl = pending:find("\n")
      if not nl then break end
      local line = pending:sub(1, nl - 1)
      pending = pending:sub(nl + 1)
      vim.schedule(function() each(line) end)
    end
  end)
end
