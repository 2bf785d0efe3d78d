/* sum.rexx FILE: prints the sum of the <qty> elements of FILE, as the manual teaches: labels
   without PROCEDURE keeping their state in the program's variables, the text of an element
   gathered until it ends (Expat may split it), the file read in 64 KiB pieces. */
if RxFuncAdd('ExpatLoadFuncs', 'quillmark', 'ExpatLoadFuncs') \= 0 then do
  say 'cannot load quillmark:' RxFuncErrMsg()
  exit 2
end
call ExpatLoadFuncs
numeric digits 20 /* with the default 9 the sum would end up as 2.50044539E+9 */
parse arg file
total = 0
inQty = 0 /* whether the parse is inside a <qty> */
text = '' /* its text so far */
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
say total
exit 0

OnStart:
  if arg(2) == 'qty' then do
    inQty = 1
    text = ''
  end
  return

OnText:
  if inQty then text = text || arg(2)
  return

OnEnd:
  if inQty then do
    total = total + text
    inQty = 0
  end
  return
