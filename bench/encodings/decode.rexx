/* decode.rexx MODE FILE [TABLE]: reads FILE with a whole-text-run label that sums the bytes of
   UTF-8 text Expat hands over, and prints the sum. MODE names who decodes the document:
     native   a UTF-8 document, Expat's own decoder;
     builtin  an encoding Expat does not know, described by the package from the platform's
              converter (no handler);
     program  the same document described by this program: an unknown-encoding label answers
              the map text on TABLE's first line, and a converter label answers each multi-byte
              sequence's character from TABLE's other lines ("HEX CHARACTER"). */
if RxFuncAdd('ExpatLoadFuncs', 'quillmark', 'ExpatLoadFuncs') \= 0 then do
  say 'cannot load quillmark:' RxFuncErrMsg()
  exit 2
end
call ExpatLoadFuncs
parse arg mode file table
bytes = 0
p = ExpatParserCreate()
if mode = 'program' then do
  map = linein(table)
  do while lines(table) > 0
    parse value linein(table) with hex char
    ch.hex = char
  end
  call ExpatSetUnknownEncodingHandler p, 'OnEncoding', , 'internal'
  call ExpatSetUnknownEncodingConverter p, 'OnSequence', , 'internal'
end
call ExpatSetCharacterDataHandler p, 'OnText', , 'internal'
if \ExpatParseFile(p, file) then do
  call lineout '<stderr>', file':' ExpatErrorString(ExpatGetErrorCode(p))
  exit 1
end
call ExpatParserFree p
say bytes
exit 0

OnText: bytes = bytes + length(arg(2)); return
OnEncoding: return map
OnSequence: hex_ = c2x(arg(2)); return ch.hex_
