-- Shipped rows of the common-resources database that are not text keys:
-- languages, file types, the tool-module tree, configuration items and the
-- identity record. Code tables, formulas and texts come from text/*.tsv,
-- the pinyin initials from init3500.csv, the upgrade scripts from upgrade/ and
-- the aid documents of the formulas from aid/.

-- Languages. Only 1033 and 2052 carry texts; FN_ALTVER starts at 0 so that
-- the update trigger journals the first change of a row.
INSERT INTO TB_TRANSLATION (FN_LCID, FC_LANGNAME, FC_ENLANGNAME, FC_RVALANGNAME, FN_CHARSET, FN_ALTVER) VALUES
  (1025, 'العربية',     'Arabic',              NULL,                      178, 0),
  (1028, '中文(繁體)',   'Chinese(Tradition)',  'Chinese (Big5)',          136, 0),
  (1031, 'Deutsch',      'German',              'German',                  0,   0),
  (1033, 'English',      'English',             'English (US)',            0,   0),
  (1036, 'français',     'French',              'French',                  0,   0),
  (1041, '日本語',       'Japanese',            NULL,                      128, 0),
  (1049, 'русский',      'Russian',             'Russian',                 204, 0),
  (1055, 'Türkçe',       'Turkish',             'Turkish',                 162, 0),
  (2052, '中文(简体)',   'Chinese(Simplified)', 'Chinese (Simplified)',    134, 0),
  (2067, 'Nederlands',   'Dutch',               'Dutch (NL)',              0,   0),
  (2070, 'português',    'Portuguese',          'Portuguese (Portuguese)', 0,   0),
  (3082, 'español',      'Spanish',             'Spanish',                 0,   0);

-- File types of the importer: FN_IMPSTYLE is an ImportStyle code (0 not
-- imported, 1 rich text, 2 web archive, 3 image, 10 external file,
-- 99 attachment); FN_ISSOLID marks formats that are already compressed.
INSERT INTO TB_FILEEXT (FC_EXT, FN_IMPSTYLE, FN_ISSOLID) VALUES
  ('bat', 1, 0), ('cfg', 1, 0), ('ini', 1, 0), ('rtf', 1, 0), ('rvf', 1, 0), ('txt', 1, 0), ('vbs', 1, 0),
  ('htm', 2, 0), ('html', 2, 0), ('mht', 2, 0), ('mhtml', 2, 0),
  ('bmp', 3, 0), ('emf', 3, 0), ('ico', 3, 0), ('wmf', 3, 0),
  ('gif', 3, 1), ('jif', 3, 1), ('jpeg', 3, 1), ('jpg', 3, 1), ('png', 3, 1), ('tif', 3, 1), ('tiff', 3, 1),
  ('webp', 3, 1),
  ('doc', 10, 0), ('pdf', 10, 0), ('ppt', 10, 0), ('xls', 10, 0),
  ('chm', 10, 1), ('docx', 10, 1), ('hlp', 10, 1), ('pptx', 10, 1), ('xlsx', 10, 1),
  ('asp', 99, 0), ('bas', 99, 0), ('c', 99, 0), ('cpp', 99, 0), ('dfm', 99, 0), ('h', 99, 0),
  ('hpp', 99, 0), ('java', 99, 0), ('js', 99, 0), ('mf', 99, 0), ('pas', 99, 0), ('php', 99, 0),
  ('php3', 99, 0), ('phtml', 99, 0), ('pl', 99, 0),
  ('cur', 0, 0), ('dcx', 0, 0), ('dib', 0, 0), ('psd', 0, 0), ('psp', 0, 0),
  ('7-zip', 0, 1), ('7z', 0, 1), ('ace', 0, 1), ('aif', 0, 1), ('aifc', 0, 1), ('aiff', 0, 1),
  ('ani', 0, 1), ('arj', 0, 1), ('asf', 0, 1), ('asx', 0, 1), ('au', 0, 1), ('avi', 0, 1),
  ('bz2', 0, 1), ('bzip', 0, 1), ('bzip2', 0, 1), ('cab', 0, 1), ('cda', 0, 1), ('cpio', 0, 1),
  ('deb', 0, 1), ('dvd', 0, 1), ('dvr-ms', 0, 1), ('gz', 0, 1), ('gzip', 0, 1), ('icl', 0, 1),
  ('icn', 0, 1), ('iso', 0, 1), ('jar', 0, 1), ('lha', 0, 1), ('lzh', 0, 1), ('mid', 0, 1),
  ('midi', 0, 1), ('mlv', 0, 1), ('mp2', 0, 1), ('mp2v', 0, 1), ('mp3', 0, 1), ('mpa', 0, 1),
  ('mpe', 0, 1), ('mpeg', 0, 1), ('mpg', 0, 1), ('mpv2', 0, 1), ('pbm', 0, 1), ('pct', 0, 1),
  ('pcx', 0, 1), ('pgm', 0, 1), ('pic', 0, 1), ('pict', 0, 1), ('rar', 0, 1), ('rle', 0, 1),
  ('rmi', 0, 1), ('rpm', 0, 1), ('snd', 0, 1), ('split', 0, 1), ('swm', 0, 1), ('tar', 0, 1),
  ('taz', 0, 1), ('tbz', 0, 1), ('tbz2', 0, 1), ('tga', 0, 1), ('tgz', 0, 1),
  ('uue', 0, 1), ('wav', 0, 1), ('wax', 0, 1), ('wim', 0, 1), ('wm', 0, 1),
  ('wma', 0, 1), ('wmd', 0, 1), ('wmv', 0, 1), ('wmx', 0, 1), ('wmz', 0, 1), ('wpl', 0, 1),
  ('wvx', 0, 1), ('xif', 0, 1), ('z', 0, 1), ('zip', 0, 1);

-- The tool-module tree; captions are the texts of the node-type codes (group 505).
INSERT INTO TB_MODULE (FN_MODULEID, FN_PMODULEID, FN_NODETYPE, FN_ICONINDEX, FC_ELEMENT, FN_SIBORD) VALUES
  (100, 0,   30, 7,  'FldFundData',  100),
  (120, 100, 41, 17, 'MdlKBMngr',    110),
  (110, 100, 40, 16, 'MdlUILang',    130),
  (900, 0,   33, 15, 'FldUtility',   900),
  (910, 900, 43, 62, 'MdlUniUnitTr', 310),
  (930, 900, 44, 36, 'MdlSuperCalc', 330);

-- Configuration items. Negative ids are the system's and are not journaled.
-- USR.CurTrans is rewritten when the file is made from the resource.
-- USR.Cover hides the pack modes of this database's blobs (new notebases and
-- kenbases carry none).
INSERT INTO TB_SYSCONF (FN_CFGITMID, FC_NAME, FC_VALUE, FN_DSTATE) VALUES
  (-23, 'SV.ComRes',    '20160424',  1),
  (-6,  'SYS.DBFlag',   'JCR@BRWTS', 1),
  (1,   'USR.CurTrans', '1033',      1),
  (7,   'USR.Enc',      NULL,        1),
  (8,   'USR.Cover',    '23170',     1);

-- The identity record.
INSERT INTO TB_DBSMRY (FN_DBSID, FC_FLAG, FG_DBGUID, FC_NAME, FG_AUTHGUID, FC_AUTHOR, FD_RELDATE,
                       FN_VERSION, FG_VERGUID, FN_ESTHRESHOD, FB_READONLY, FN_KBOWNER) VALUES
  (1, 'JCR@BRWTS', '{ED3255DD-0923-446F-BEBB-DDB3584239A0}', 'Common Resource',
   '{AEF7A8D3-8FFA-4734-B5FB-58B426401374}', 'Tessel', '2016-04-24 00:00:00',
   420, '{9817D125-B304-4939-ADEA-0929F42BEA68}', 1048576, 0, 5);
