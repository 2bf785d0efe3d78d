/* progress.rexx FILE [NAME] : parses FILE in one call, showing its progress on standard error,
   and counts its elements; with NAME, it stops at the first element of that name.

   Run it as   regina examples/progress.rexx examples/samples/catalog.xml author
   (from a checkout, after scripts/setup and export REGINA_ADDON_DIR=$PWD/build).

   Progress: a line "progress: DONE of SIZE bytes (P%)" for every MiB read ("progress: DONE
   bytes" when the file has no size, such as a pipe). Then one line:
     FILE: E elements                                     the whole document was read
     FILE: NAME at line L, element E                      stopped at the first NAME
     FILE:LINE:COLUMN: MESSAGE                            the document could not be parsed
                                                          (exit status 1)
     FILE: cannot open the file                           (exit status 1)
   Exits 2 without a file or when the package cannot be loaded.

   What it shows: ExpatParseFile reads the file itself, in pieces, with flat memory whatever
   its size; the progress label runs between pieces; ExpatStopParser in a label stops the parse
   at once, and its error code (1001) tells that stop from a document that is not well-formed
   or a file that cannot be read (1002, 1003). */
if RxFuncQuery('ExpatLoadFuncs') then /* not registered yet in this process */
  if RxFuncAdd('ExpatLoadFuncs', 'quillmark', 'ExpatLoadFuncs') \= 0 then do
    say 'cannot load quillmark:' RxFuncErrMsg()
    exit 2
  end
call ExpatLoadFuncs

parse arg file wanted .
if file = '' then do
  say 'usage: progress.rexx FILE [NAME]'
  exit 2
end

elements = 0
p = ExpatParserCreate()
call ExpatSetElementHandler p, 'OnStart', , 'internal'
ok = ExpatParseFile(p, file, 'Progress')     /* a report every MiB (the default) */
code = ExpatGetErrorCode(p)
line = ExpatGetCurrentLineNumber(p)
column = ExpatGetCurrentColumnNumber(p)
call ExpatParserFree p
if ok then say file':' elements 'elements'
else if code = 1001 then say file':' wanted 'at line' line', element' elements
else if code = 1002 then do
  say file':' ExpatErrorString(code)
  exit 1
end
else do
  say file':'line':'column':' ExpatErrorString(code)
  exit 1
end
exit 0

/* Labels without PROCEDURE: they work on this program's variables directly. */
OnStart:
  elements = elements + 1
  if arg(2) == wanted then call ExpatStopParser arg(1)
  return

Progress:
  if arg(3) == '' then call lineout '<stderr>', 'progress:' arg(2) 'bytes'
  else call lineout '<stderr>', 'progress:' arg(2) 'of' arg(3) 'bytes ('arg(2) * 100 % arg(3)'%)'
  return
