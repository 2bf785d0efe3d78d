/* sum.rexx FILE: prints the sum of the <qty> elements of FILE, as the manual teaches: a record
   handler for the elements named qty (a label without PROCEDURE, which gets each element's whole
   text), the file read in 64 KiB pieces. */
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
say total
exit 0

OnQty: total = total + arg(3); return
