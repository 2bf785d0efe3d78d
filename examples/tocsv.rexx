/* tocsv.rexx FILE RECORD [FIELD ...] : writes one CSV line for each RECORD element of an XML
   file, with a header line first.

   Run it as   regina examples/tocsv.rexx examples/tocsv/books.xml book @id title author year
   (from a checkout, after scripts/setup and export REGINA_ADDON_DIR=$PWD/build).

   A FIELD is the name of a child element of the record (its text, trimmed of white space at
   both ends; a child that occurs more than once gives its texts joined by "; ") or @NAME, an
   attribute of the record itself. Without FIELDs the columns are the child elements of the
   first record, in their order. A record without a field has an empty one. Element names are
   written as in the document, prefix included (dc:title), and compared without regard to case
   (they are the tails of a stem). A record inside another record gets its own line, before
   the line of the one that holds it.

   CSV quoting as RFC 4180 has it: a field that holds a comma, a double quote or a line end is
   put in double quotes, and each double quote in it is doubled. Lines end with a line feed.
   The CSV goes to standard output; messages go to standard error. Exits 0 for a well-formed
   file, 1 otherwise (after the lines of the records read so far), 2 for a wrong command line
   or when the package cannot be loaded.

   What it shows: a record handler (ExpatSetRecordHandler) called once per RECORD element with
   its attributes as arguments and a stem (rec.) that holds the whole text of each child by
   name, however Expat split it; a second path (RECORD, a slash and an asterisk: any child of
   a RECORD) that notes the first record's children in order and is removed once that record
   is done; the file read in one call (ExpatParseFile). The labels have no PROCEDURE: they
   share this program's variables. */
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
seen = ''   /* the first record's children, in order */
header = 0  /* whether the header line is out */
white = ' ' || '090A0D'x

p = ExpatParserCreate()
call ExpatSetRecordHandler p, record, 'OnRecord', , 'internal', 'rec'
if \fixed then call ExpatSetRecordHandler p, record'/*', 'OnChild', , 'internal'
ok = ExpatParseFile(p, file)
if \ok then call lineout '<stderr>', file':'ExpatGetCurrentLineNumber(p)':',
  || ExpatGetCurrentColumnNumber(p)':' ExpatErrorString(ExpatGetErrorCode(p))
call ExpatParserFree p
exit \ok

/* The labels: no PROCEDURE, so they work on this program's variables directly (a label with
   PROCEDURE costs Regina about four times the processor time of a plain one); what they use
   for a moment ends in _, names the program does not use. */

/* A child of the first record (its own record handler comes after its children's). */
OnChild:
  if wordpos(arg(2), seen) = 0 then seen = seen arg(2)
  return

/* arg(2) the record's name, arg(3) its whole text, then its attributes' names and values;
   rec.TAIL the text of each child (rec.TAIL.0 and rec.TAIL.n when it is repeated). */
OnRecord:
  if \fixed then do /* the first record's children are the columns */
    call ExpatSetRecordHandler arg(1), record'/*'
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
  /* The attributes: names_ lists them, value_.n is the value of the nth. A tag of more than
     15 attributes brings them all in ATTRIBUTE. (names and values from ATTRIBUTE.1 on). */
  names_ = ''
  if symbol('attribute.0') == 'VAR' then do
    do i_ = 1 to attribute.0 by 2
      j_ = i_ + 1
      names_ = names_ attribute.i_
      n_ = words(names_)
      value_.n_ = attribute.j_
    end
    drop attribute.
  end
  else do i_ = 4 to arg() by 2
    names_ = names_ arg(i_)
    n_ = words(names_)
    value_.n_ = arg(i_ + 1)
  end
  line_ = ''
  do i_ = 1 to column.0
    line_ = line_','Quoted(FieldOf(column.i_))
  end
  say substr(line_, 2)
  return

/* Not handlers: helpers the labels call, plain routines like them. */

/* The value of one field of the record whose handler runs: @NAME from its attributes, NAME
   from the stem. */
FieldOf:
  parse arg name_
  if left(name_, 1) == '@' then do
    n_ = wordpos(substr(name_, 2), names_)
    if n_ = 0 then return ''
    return value_.n_
  end
  tail_ = Tail(name_)
  if rec.tail_.0 == '' then return Trimmed(rec.tail_)
  all_ = ''
  do j_ = 1 to rec.tail_.0
    all_ = all_'; 'Trimmed(rec.tail_.j_)
  end
  return substr(all_, 3)

/* The stem's tail for an element name: upper case, and _ for what a symbol cannot hold. */
Tail:
  t_ = translate(arg(1))
  do forever
    at_ = verify(t_, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.!?')
    if at_ = 0 then return t_
    t_ = overlay('_', t_, at_)
  end

/* The text without blanks, tabs and line ends at its two ends. */
Trimmed:
  first_ = verify(arg(1), white)
  if first_ = 0 then return ''
  last_ = length(arg(1))
  do while pos(substr(arg(1), last_, 1), white) > 0
    last_ = last_ - 1
  end
  return substr(arg(1), first_, last_ - first_ + 1)

/* A CSV field: quoted when it holds a comma, a double quote or a line end. */
Quoted:
  if verify(arg(1), ',"' || '0A0D'x, 'M') = 0 then return arg(1)
  return '"'changestr('"', arg(1), '""')'"'
