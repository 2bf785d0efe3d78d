/* rss.rexx FILE: writes a CSV line (title, link, description) for each item of the RSS feed
   FILE, after a header line, as the manual teaches: labels without PROCEDURE keeping their
   state in the program's variables, text gathered until its element ends (Expat splits it at
   entities, line ends and piece edges), the file read in 64 KiB pieces. A field holding a
   comma, a double quote or a line end is quoted, its double quotes doubled (RFC 4180). */
if RxFuncAdd('ExpatLoadFuncs', 'quillmark', 'ExpatLoadFuncs') \= 0 then do
  say 'cannot load quillmark:' RxFuncErrMsg()
  exit 2
end
call ExpatLoadFuncs
parse arg file
special = ',"' || '0A'x
inItem = 0 /* whether the parse is inside an <item> */
field = '' /* the item's child being read: title, link or description */
text = ''  /* its text so far */
say 'title,link,description'
p = ExpatParserCreate()
call ExpatSetElementHandler p, 'OnStart', , 'internal', 'OnEnd', , 'internal'
call ExpatSetCharacterDataHandler p, 'OnText', , 'internal'
ok = 1
do while ok
  piece = charin(file, , 65536)
  more = chars(file) > 0
  ok = ExpatParse(p, piece, more)
  if \more then leave
end
if \ok then do
  call lineout '<stderr>', file':' ExpatErrorString(ExpatGetErrorCode(p))
  exit 1
end
call ExpatParserFree p
exit 0

OnStart:
  if inItem then do
    if arg(2) == 'title' | arg(2) == 'link' | arg(2) == 'description' then do
      field = arg(2)
      text = ''
    end
  end
  else if arg(2) == 'item' then do
    inItem = 1
    title = ''; link = ''; description = ''
  end
  return

OnText:
  if field \== '' then text = text || arg(2)
  return

OnEnd:
  if field \== '' then do /* the end of the field: its whole text is here */
    if verify(text, special, 'M') > 0 then text = '"'changestr('"', text, '""')'"'
    select
      when field == 'title' then title = text
      when field == 'link' then link = text
      otherwise description = text
    end
    field = ''
  end
  else if inItem & arg(2) == 'item' then do
    say title','link','description
    inItem = 0
  end
  return
