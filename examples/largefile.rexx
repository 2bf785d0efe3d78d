/* largefile.rexx FILE : parses an XML file of any size in one call, shows its progress on
   standard error and prints a summary of the document on standard output.

   Run it as   regina examples/largefile.rexx examples/samples/catalog.xml
   (from a checkout, after scripts/setup and export REGINA_ADDON_DIR=$PWD/build); add
   2>/dev/null to see the summary alone.

   Progress: a line "largefile: N% (DONE of SIZE bytes)" each time another tenth of the file
   has been parsed, the last one at 100%. The summary:
     FILE: SIZE bytes
     elements E, attributes A, text T bytes, deepest level D
     most frequent: NAME COUNT, ... (the five most frequent element names; ties in the order
     the names first appeared)
   A document that is not well-formed gives FILE:LINE:COLUMN: MESSAGE in place of the summary
   and exit status 1. Exits 2 without a file or when the package cannot be loaded.

   What it shows: ExpatParseFile reads the file itself, in pieces, so memory does not grow
   with the file; its progress label runs between pieces, every tenth of the file here; the
   labels keep counts in this program's variables (a stem indexed by element name), and the
   text label gets whole runs of text (one call between two tags). */
if RxFuncQuery('ExpatLoadFuncs') then /* not registered yet in this process */
  if RxFuncAdd('ExpatLoadFuncs', 'quillmark', 'ExpatLoadFuncs') \= 0 then do
    say 'cannot load quillmark:' RxFuncErrMsg()
    exit 2
  end
call ExpatLoadFuncs

parse arg file
if file = '' then do
  say 'usage: largefile.rexx FILE'
  exit 2
end
size = stream(file, 'c', 'query size')
if stream(file, 'c', 'query exists') = '' | size = '' then do
  say file': cannot open'
  exit 2
end

elements = 0; attributes = 0; text = 0; depth = 0; deepest = 0
names = ''      /* the element names in the order they first appeared */
count. = 0      /* count.NAME: how often element NAME occurred */

p = ExpatParserCreate()
call ExpatSetElementHandler p, 'OnStart', , 'internal', 'OnEnd', , 'internal'
call ExpatSetCharacterDataHandler p, 'OnText', , 'internal'

shown = 0 /* the bytes reported so far */
ok = ExpatParseFile(p, file, 'Progress', max((size + 9) % 10, 65536)) /* a tenth, 64 KiB at least */
if ok & shown < size then call Progress p, size, size
if \ok then do
  say file':'ExpatGetCurrentLineNumber(p)':'ExpatGetCurrentColumnNumber(p)':',
    ExpatErrorString(ExpatGetErrorCode(p))
  call ExpatParserFree p
  exit 1
end
call ExpatParserFree p

say file':' size 'bytes'
say 'elements' elements', attributes' attributes', text' text 'bytes, deepest level' deepest
say 'most frequent:' Top(5)
exit 0

/* The labels: no PROCEDURE, so they work on this program's variables directly; they keep
   their own temporaries to names that the program does not use. */
OnStart:
  elements = elements + 1
  attributes = attributes + (arg() - 2) % 2
  if symbol('attribute.0') == 'VAR' then do /* more than 15 attributes: all are in the stem */
    attributes = attributes + attribute.0 % 2 - 15
    drop attribute.
  end
  depth = depth + 1
  if depth > deepest then deepest = depth
  start_ = arg(2)
  if count.start_ = 0 then names = names start_
  count.start_ = count.start_ + 1
  return

OnEnd:
  depth = depth - 1
  return

OnText:
  text = text + length(arg(2))
  return

/* The progress label: the handle, the bytes read so far and the file's size. */
Progress:
  shown = arg(2)
  call lineout '<stderr>', 'largefile:' arg(2) * 100 % max(arg(3), 1)'% ('arg(2) 'of' arg(3) 'bytes)'
  return

/* The n most frequent element names with their counts; the first seen wins a tie. */
Top: procedure expose names count.
  parse arg n
  list = ''
  taken = ''
  do n
    best = ''
    do i = 1 to words(names)
      name = word(names, i)
      if wordpos(name, taken) > 0 then iterate
      if best == '' then best = name
      else if count.name > count.best then best = name
    end
    if best == '' then leave
    taken = taken best
    list = list',' best count.best
  end
  return substr(list, 3)
