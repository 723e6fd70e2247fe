-- SPDX-License-Identifier: GPL-3.0-or-later
-- Turns a page of docs/ into a manual page (pandoc -t man): a section's heading in capitals, as
-- man(7) writes them and whatis finds NAME or NOMBRE; a picture, which a terminal cannot show,
-- left out; a link keeps its text and, when it leads out of the page, its address after it; a
-- table becomes a list of its rows (the first cell, then the others, each after its column's
-- heading), since the long log lines of a table's cells do not fit a terminal's columns.
function Header(h)
  if h.level == 1 then
    h = pandoc.walk_block(h, {
      Str = function(s) return pandoc.Str(pandoc.text.upper(s.text)) end,
      Code = function(c) return pandoc.Code(pandoc.text.upper(c.text)) end,
    })
  end
  return h
end

function Image(_)
  return {}
end

function Link(l)
  if l.target:match('^https?:') then
    local texto = pandoc.utils.stringify(l.content)
    if texto == l.target then
      return l.content
    end
    local r = l.content
    r:insert(pandoc.Str(' <' .. l.target .. '>'))
    return r
  end
  return l.content
end

local function enLinea(bloques)
  local r = pandoc.List()
  for i, b in ipairs(bloques) do
    if i > 1 then r:insert(pandoc.Space()) end
    if b.content then r:extend(b.content) end
  end
  return r
end

function Table(t)
  local simple = pandoc.utils.to_simple_table(t)
  local items = pandoc.List()
  for _, fila in ipairs(simple.rows) do
    local definicion = pandoc.List()
    for c = 2, #fila do
      local texto = enLinea(fila[c])
      if #texto > 0 then
        if #fila > 2 then
          local cabecera = enLinea(simple.headers[c] or {})
          if #cabecera > 0 then
            cabecera:insert(pandoc.Str(':'))
            cabecera:insert(pandoc.Space())
          end
          cabecera:extend(texto)
          texto = cabecera
        end
        definicion:insert(pandoc.Para(texto))
      end
    end
    items:insert({enLinea(fila[1]), {definicion}})
  end
  return pandoc.DefinitionList(items)
end
