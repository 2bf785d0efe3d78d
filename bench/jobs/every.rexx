/* every.rexx FILE: a trivial handler on every event: counts the start and end tags and the
   bytes of text of FILE, with plain labels (no PROCEDURE) on each start tag, end tag and run
   of text, the file read by ExpatParseFile. */
if RxFuncAdd('ExpatLoadFuncs', 'quillmark', 'ExpatLoadFuncs') \= 0 then do
  say 'cannot load quillmark:' RxFuncErrMsg()
  exit 2
end
call ExpatLoadFuncs
numeric digits 20
parse arg file
tags = 0; bytes = 0
p = ExpatParserCreate()
call ExpatSetElementHandler p, 'OnTag', , 'internal', 'OnTag', , 'internal'
call ExpatSetCharacterDataHandler p, 'OnText', , 'internal'
if \ExpatParseFile(p, file) then do
  call lineout '<stderr>', file':' ExpatErrorString(ExpatGetErrorCode(p))
  exit 1
end
call ExpatParserFree p
say tags bytes
exit 0

OnTag: tags = tags + 1; return
OnText: bytes = bytes + length(arg(2)); return
