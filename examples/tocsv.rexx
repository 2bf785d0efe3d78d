/* tocsv.rexx FILE RECORD [FIELD ...] : writes one CSV line for each RECORD element of an XML
   file, with a header line first.

   Run it as   regina examples/tocsv.rexx examples/tocsv/books.xml book @id title author year
   (from a checkout, after scripts/setup and export REGINA_ADDON_DIR=$PWD/build).

   A FIELD is the name of a child element of the record (its text, trimmed of white space at
   both ends; a child that occurs more than once gives its texts joined by "; ") or @NAME, an
   attribute of the record itself. Without FIELDs the columns are the child elements of the
   first record, in their order. A record without a field has an empty one. Element names are
   compared as written in the document, prefix included (dc:title).

   CSV quoting as RFC 4180 has it: a field that holds a comma, a double quote or a line end is
   put in double quotes, and each double quote in it is doubled. Lines end with a line feed.
   The CSV goes to standard output; messages go to standard error. Exits 0 for a well-formed
   file, 1 otherwise (after the lines of the records read so far), 2 for a wrong command line
   or when the package cannot be loaded.

   What it shows: labels without PROCEDURE keeping the state of a record (where the parse is
   inside it, the field being read, the values so far) in this program's variables;
   text that arrives in several pieces gathered until the element ends; attributes read from
   the start tag's arguments (or from the ATTRIBUTE. stem for a tag of more than 15); the file
   read in 64 KiB pieces. */
if RxFuncQuery('ExpatLoadFuncs') then /* not registered yet in this process */
  if RxFuncAdd('ExpatLoadFuncs', 'quillmark', 'ExpatLoadFuncs') \= 0 then do
    say 'cannot load quillmark:' RxFuncErrMsg()
    exit 2
  end
call ExpatLoadFuncs

parse arg file record fields
if record = '' then do
  call lineout '<stderr>', 'usage: tocsv.rexx FILE RECORD [FIELD ...]'
  exit 2
end
if stream(file, 'c', 'query exists') = '' then do
  call lineout '<stderr>', file': cannot open'
  exit 2
end

/* column.0 columns; column.i is a field as given (title, @id). Without fields the first
   record's children decide, once that record has ended. */
column.0 = words(fields)
do i = 1 to column.0
  column.i = word(fields, i)
end
fixed = column.0 > 0
header = 0  /* whether the header line is out */
level = 0   /* 0 outside a record, 1 in the record's own start tag, 2 in a child, ... */
field = ''  /* the child element being read */
text = ''   /* its text so far */
white = ' ' || '090A0D'x /* what TrimBlanks takes off */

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
call stream file, 'c', 'close'
if \ok then call lineout '<stderr>', file':'ExpatGetCurrentLineNumber(p)':',
  || ExpatGetCurrentColumnNumber(p)':' ExpatErrorString(ExpatGetErrorCode(p))
call ExpatParserFree p
exit \ok

/* The labels: no PROCEDURE, so they work on this program's variables directly (a label with
   PROCEDURE costs Regina about four times the processor time of a plain one); what they use for a moment
   ends in _, names the program does not use. value.NAME holds the text of child NAME,
   value.@NAME the record's attribute NAME. */
OnStart:
  if level = 0 then do
    if arg(2) == record then do
      level = 1
      drop value.
      value. = ''
      seen = ''
      /* A tag of more than 15 attributes brings them all in ATTRIBUTE.; a shorter one only
         in the arguments. */
      if symbol('attribute.0') == 'VAR' then do i_ = 1 to attribute.0 by 2
        j_ = i_ + 1
        key_ = '@'attribute.i_
        value.key_ = attribute.j_
      end
      else do i_ = 3 to arg() by 2
        key_ = '@'arg(i_)
        value.key_ = arg(i_ + 1)
      end
    end
  end
  else do
    level = level + 1
    if level = 2 then do
      field = arg(2)
      text = ''
      if \fixed & wordpos(field, seen) = 0 then seen = seen field
    end
  end
  drop attribute.
  return

OnText:
  if level >= 2 then text = text || arg(2)
  return

OnEnd:
  if level = 0 then return
  if level = 2 then do
    call TrimBlanks
    if value.field == '' then value.field = text
    else value.field = value.field'; 'text
  end
  level = level - 1
  if level > 0 then return
  if \fixed then do /* the first record's children are the columns */
    column.0 = words(seen)
    do i_ = 1 to column.0
      column.i_ = word(seen, i_)
    end
    fixed = 1
  end
  if \header then do
    line_ = ''
    do i_ = 1 to column.0
      line_ = line_','Quoted(strip(column.i_, 'L', '@'))
    end
    say substr(line_, 2)
    header = 1
  end
  line_ = ''
  do i_ = 1 to column.0
    key_ = column.i_
    line_ = line_','Quoted(value.key_)
  end
  say substr(line_, 2)
  return

/* Not handlers: helpers the labels call, plain routines like them. */

/* Removes the blanks, tabs and line ends at the two ends of text. */
TrimBlanks:
  first_ = verify(text, white)
  if first_ = 0 then do
    text = ''
    return
  end
  last_ = length(text)
  do while pos(substr(text, last_, 1), white) > 0
    last_ = last_ - 1
  end
  text = substr(text, first_, last_ - first_ + 1)
  return

/* A CSV field: quoted when it holds a comma, a double quote or a line end. */
Quoted:
  if verify(arg(1), ',"' || '0A0D'x, 'M') = 0 then return arg(1)
  return '"'changestr('"', arg(1), '""')'"'
