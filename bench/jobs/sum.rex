/* sum.rex FILE: the sum job with ooRexx 5.1: a record handler for the elements named qty (a
   ::ROUTINE, whose state is a directory given as the handler's environment), the file read by
   ExpatParseFile. */
numeric digits 20
parse arg file
state = .directory~new
state~total = 0
p = ExpatParserCreate()
call ExpatSetRecordHandler p, 'qty', 'OnQty', state, 'internal'
if \ExpatParseFile(p, file) then do
  .error~lineout(file':' ExpatErrorString(ExpatGetErrorCode(p)))
  exit 1
end
call ExpatParserFree p
say state~total
exit 0

::requires 'quillmark' LIBRARY

::routine OnQty
  use arg state, p, name, text
  numeric digits 20
  state~total += text
