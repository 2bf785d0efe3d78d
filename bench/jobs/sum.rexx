/* sum.rexx FILE: prints the sum of the <qty> elements of FILE, as the manual teaches: a record
   handler for the elements named qty (a label without PROCEDURE, which gets each element's whole
   text), the file read by ExpatParseFile. */
if RxFuncAdd('ExpatLoadFuncs', 'quillmark', 'ExpatLoadFuncs') \= 0 then do
  say 'cannot load quillmark:' RxFuncErrMsg()
  exit 2
end
call ExpatLoadFuncs
numeric digits 20 /* with the default 9 the sum would end up as 2.50044539E+9 */
parse arg file
total = 0
p = ExpatParserCreate()
call ExpatSetRecordHandler p, 'qty', 'OnQty', , 'internal'
if \ExpatParseFile(p, file) then do
  call lineout '<stderr>', file':' ExpatErrorString(ExpatGetErrorCode(p))
  exit 1
end
call ExpatParserFree p
say total
exit 0

OnQty: total = total + arg(3); return
