/* rss.rexx FILE: writes a CSV line (title, link, description) for each item of the RSS feed
   FILE, after a header line, as the manual teaches: a record handler for the items (a label
   without PROCEDURE) with a stem that receives each child's whole text by name, the file read
   in 64 KiB pieces. A field holding a comma, a double quote or a line end is quoted, its double
   quotes doubled (RFC 4180). */
if RxFuncAdd('ExpatLoadFuncs', 'quillmark', 'ExpatLoadFuncs') \= 0 then do
  say 'cannot load quillmark:' RxFuncErrMsg()
  exit 2
end
call ExpatLoadFuncs
parse arg file
special = ',"' || '0A'x
say 'title,link,description'
p = ExpatParserCreate()
call ExpatSetRecordHandler p, 'item', 'OnItem', , 'internal', 'item'
if \ExpatParseFile(p, file) then do
  call lineout '<stderr>', file':' ExpatErrorString(ExpatGetErrorCode(p))
  exit 1
end
call ExpatParserFree p
exit 0

OnItem:
  say csv(item.title)','csv(item.link)','csv(item.description)
  return

csv: /* quoted when it must be */
  if verify(arg(1), special, 'M') = 0 then return arg(1)
  return '"'changestr('"', arg(1), '""')'"'
