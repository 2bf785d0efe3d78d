# sum_xmlparser.pl FILE: the sum job with Perl's XML::Parser (parsefile reads in pieces).
use strict;
use warnings;
use XML::Parser;

my ($total, $in_qty, $text) = (0, 0, '');
XML::Parser->new(Handlers => {
    Start => sub { if ($_[1] eq 'qty') { $in_qty = 1; $text = ''; } },
    Char  => sub { $text .= $_[1] if $in_qty; },
    End   => sub { if ($in_qty) { $total += $text; $in_qty = 0; } },
})->parsefile($ARGV[0]);
print "$total\n";
