# rss_xmlparser.pl FILE: the RSS-to-CSV job with Perl's XML::Parser (parsefile reads in pieces).
use strict;
use warnings;
use XML::Parser;

binmode STDOUT, ':utf8';
my %wanted = (title => 1, link => 1, description => 1);
my ($in_item, $field, $text, %item) = (0, '', '');
sub quoted {
    my $s = shift;
    return $s unless $s =~ /[",\n]/;
    $s =~ s/"/""/g;
    return "\"$s\"";
}
print "title,link,description\n";
XML::Parser->new(Handlers => {
    Start => sub {
        my $name = $_[1];
        if ($in_item) {
            if ($wanted{$name}) { $field = $name; $text = ''; }
        } elsif ($name eq 'item') {
            $in_item = 1;
            %item = (title => '', link => '', description => '');
        }
    },
    Char => sub { $text .= $_[1] if $field ne ''; },
    End  => sub {
        if ($field ne '') {
            $item{$field} = $text;
            $field = '';
        } elsif ($in_item && $_[1] eq 'item') {
            print join(',', map { quoted($item{$_}) } qw(title link description)), "\n";
            $in_item = 0;
        }
    },
})->parsefile($ARGV[0]);
