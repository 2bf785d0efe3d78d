/* feeds.rexx FILE ... : lists the title and link of a news feed and of each of its items. It
   reads RSS 2.0 (rss/channel/item, with title and link elements) and Atom 1.0 (feed/entry in
   the Atom namespace, with title elements and link elements whose href attribute is the link;
   a link with a rel other than "alternate" is not the page).

   Run it as   regina examples/feeds.rexx examples/feeds/news.rss examples/feeds/notes.atom
   (from a checkout, after scripts/setup and export REGINA_ADDON_DIR=$PWD/build).

   For each file: a line "FILE (RSS): TITLE <LINK>" or "FILE (Atom): ...", then one line per
   item, indented by two blanks; "(untitled)" stands for a missing title and a missing link is
   left out. A file that is no feed gives "FILE: not an RSS or Atom feed", a broken one
   "FILE:LINE:COLUMN: MESSAGE". Exits 0 when every file was a feed, 1 otherwise, and 2 without
   a file or when the package cannot be loaded.

   What it shows: records by path on a namespace-aware parser (ExpatParserCreate with a
   separator). A path step `{URI}name` matches only in that namespace and `{}name` only in none,
   so Atom's elements are told from RSS's, and elements of other namespaces in a feed
   (media:title, atom:link in RSS) are not taken for the feed's own. Each handler gets the
   element's whole text (the title's entities and line ends included) or, for Atom's links,
   its attributes. Labels without PROCEDURE keep the feed's state in the variables of the
   procedure that parses it (one set per file); the items are collected in one stem per field
   (title.n, link.n); the file is read in one call (ExpatParseFile). */
if RxFuncQuery('ExpatLoadFuncs') then /* not registered yet in this process */
  if RxFuncAdd('ExpatLoadFuncs', 'quillmark', 'ExpatLoadFuncs') \= 0 then do
    say 'cannot load quillmark:' RxFuncErrMsg()
    exit 2
  end
call ExpatLoadFuncs

parse arg files
if files = '' then do
  say 'usage: feeds.rexx FILE ...'
  exit 2
end
/* With a blank as the separator, an Atom element arrives as its namespace URI, a blank and
   its local name: 'http://www.w3.org/2005/Atom title'. Names in no namespace (all of RSS 2.0,
   and attributes without a prefix) arrive as they are. */
atom = 'http://www.w3.org/2005/Atom'
failures = 0
do i = 1 to words(files)
  if \ShowFeed(word(files, i)) then failures = failures + 1
end
exit failures > 0

/* Parses one file and prints its list. Its variables are the labels' state (the labels have
   no PROCEDURE: they run with the variables of the routine that called ExpatParseFile, this
   one):
   kind      RSS or Atom, once the root element has ended
   title.n   link.n   the feed's (n = 0) and each item's (n = 1 ... count): a stem per field,
             not item.n.title, which Regina 3.6 makes slower with every record collected
   next_title, next_link   those of the item being read (its record comes after its fields') */
ShowFeed: procedure expose atom
  parse arg file
  if stream(file, 'c', 'query exists') = '' then do
    say file': cannot open'
    return 0
  end
  kind = ''; count = 0; next_title = ''; next_link = ''
  title. = ''; link. = ''
  a = '{'atom'}' /* a step in the Atom namespace */
  p = ExpatParserCreate(, ' ')
  call ExpatSetRecordHandler p, '/{}rss', 'OnRoot', , 'internal'
  call ExpatSetRecordHandler p, '/{}rss/{}channel/{}title', 'OnFeedTitle', , 'internal'
  call ExpatSetRecordHandler p, '/{}rss/{}channel/{}link', 'OnFeedLink', , 'internal'
  call ExpatSetRecordHandler p, '/{}rss/{}channel/{}item/{}title', 'OnTitle', , 'internal'
  call ExpatSetRecordHandler p, '/{}rss/{}channel/{}item/{}link', 'OnLink', , 'internal'
  call ExpatSetRecordHandler p, '/{}rss/{}channel/{}item', 'OnItem', , 'internal'
  call ExpatSetRecordHandler p, '/'a'feed', 'OnRoot', , 'internal'
  call ExpatSetRecordHandler p, '/'a'feed/'a'title', 'OnFeedTitle', , 'internal'
  call ExpatSetRecordHandler p, '/'a'feed/'a'link', 'OnFeedHref', , 'internal'
  call ExpatSetRecordHandler p, '/'a'feed/'a'entry/'a'title', 'OnTitle', , 'internal'
  call ExpatSetRecordHandler p, '/'a'feed/'a'entry/'a'link', 'OnHref', , 'internal'
  call ExpatSetRecordHandler p, '/'a'feed/'a'entry', 'OnItem', , 'internal'
  ok = ExpatParseFile(p, file)
  if \ok then
    say file':'ExpatGetCurrentLineNumber(p)':'ExpatGetCurrentColumnNumber(p)':',
      ExpatErrorString(ExpatGetErrorCode(p))
  call ExpatParserFree p
  if \ok then return 0
  if kind = '' then do
    say file': not an RSS or Atom feed'
    return 0
  end
  say file '('kind'):' Entry(0)
  do n = 1 to count
    say '  'Entry(n)
  end
  return 1

/* One line of the list: the title, and the link in angle brackets when there is one. */
Entry: procedure expose title. link.
  parse arg n
  line = title.n
  if line == '' then line = '(untitled)'
  if link.n \== '' then line = line '<'link.n'>'
  return line

/* The record handlers: arg(2) the element's name, arg(3) its whole text, then its
   attributes. An item's fields end before the item does. */
OnRoot:      if arg(2) == 'rss' then kind = 'RSS'; else kind = 'Atom'; return
OnFeedTitle: title.0 = Cleaned(arg(3)); return
OnFeedLink:  link.0 = strip(Cleaned(arg(3))); return
OnTitle:     next_title = Cleaned(arg(3)); return
OnLink:      next_link = strip(Cleaned(arg(3))); return
OnItem:
  count = count + 1
  title.count = next_title; link.count = next_link
  next_title = ''; next_link = ''
  return
/* <link href="..." rel="..."/>: no rel means rel="alternate", the page itself; the first one
   counts. Both go on at Href, which still has the handler's arguments. */
OnFeedHref:  target_ = 0; signal Href
OnHref:      target_ = 1; signal Href
Href:
  rel_ = 'alternate'; href_ = ''
  do i_ = 4 to arg() by 2
    if arg(i_) == 'rel' then rel_ = arg(i_ + 1)
    if arg(i_) == 'href' then href_ = arg(i_ + 1)
  end
  if rel_ \== 'alternate' then return
  if target_ then do
    if next_link == '' then next_link = href_
  end
  else if link.0 == '' then link.0 = href_
  return

/* Not a handler: a helper the labels call. */
Cleaned: return space(translate(arg(1), ' ', '090A0D'x))
