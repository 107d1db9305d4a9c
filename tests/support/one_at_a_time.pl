#!/usr/bin/perl
# plackup's default server (HTTP::Server::PSGI: one connection at a time, one
# request a connection) serving a folder's index pages and files. It logs each
# connection it accepts and each request, by the client's port, into LOG:
#   one_at_a_time.pl ROOT LOG
# and prints "port: N" once it listens on 127.0.0.1.
use strict;
use warnings;
use IO::Handle;
use IO::Socket::INET;
use HTTP::Server::PSGI;
use Plack::App::Directory;

my ($root, $logPath) = @ARGV;
open(my $log, '>>', $logPath) or die "cannot open $logPath: $!";
$log->autoflush(1);

my $listen = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => 0, Listen => 128,
                                   Proto => 'tcp', ReuseAddr => 1) or die "cannot listen: $!";
my $files = Plack::App::Directory->new(root => $root)->to_app;
my $app = sub {
    my ($env) = @_;
    print $log "request $env->{REMOTE_PORT} $env->{PATH_INFO}\n";
    return $files->($env);
};

{
    no warnings 'redefine';
    my $handle = \&HTTP::Server::PSGI::handle_connection;
    *HTTP::Server::PSGI::handle_connection = sub {
        my ($self, $env) = @_;
        print $log "accepted $env->{REMOTE_PORT}\n";
        return $handle->(@_);
    };
}

my $server = HTTP::Server::PSGI->new(listen_sock => $listen, timeout => 300);
STDOUT->autoflush(1);
print "port: ", $listen->sockport, "\n";
$server->run($app);
