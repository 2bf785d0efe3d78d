# every_xmlparser.pl FILE: a trivial handler on every event with Perl's XML::Parser.
use strict;
use warnings;
use XML::Parser;

my ($tags, $bytes) = (0, 0);
XML::Parser->new(Handlers => {
    Start => sub { $tags++; },
    End   => sub { $tags++; },
    Char  => sub { use bytes; $bytes += length($_[1]); },
})->parsefile($ARGV[0]);
print "$tags $bytes\n";
