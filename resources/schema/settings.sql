-- Database settings of every base template. They must come before the first
-- table: page size, encoding and auto-vacuum are fixed once a table exists.
PRAGMA encoding = 'UTF-8';
PRAGMA page_size = 4096;
PRAGMA auto_vacuum = FULL;
PRAGMA journal_mode = WAL;
