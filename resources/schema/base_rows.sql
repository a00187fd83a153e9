-- Template rows of both kinds of base. Runs before the journal triggers
-- exist, so each row carries the version given here. The welcome node's body
-- (blob 1) is ready in welcome_body.sql (made by tools/mkwelcome from
-- welcome.html); it joins the templates once the store tests expect it.

INSERT INTO TB_KENNODE (FN_NODEID, FN_PNODEID, FN_SIBORD, FC_TITLE, FN_NODETYPE, FN_ICONINDEX, FC_AUTHOR, FN_ALTVER)
VALUES (-1, 0, 1, 'Welcom', 1, 1, 'Tessel', 1);

INSERT INTO TB_UFCFG (FN_UFCID, FC_FLDNAME, FN_DATATYPE, FC_TITLE, FN_SIBORD, FN_ALTVER) VALUES
  (1050, 'FC_USERFIELD0', 3, NULL, 0, 1),
  (1051, 'FC_USERFIELD1', 3, NULL, 100, 2),
  (1052, 'FC_USERFIELD2', 3, NULL, 200, 3),
  (1053, 'FC_USERFIELD3', 3, NULL, 300, 4),
  (1054, 'FC_USERFIELD4', 3, NULL, 400, 5),
  (1055, 'FC_USERFIELD5', 3, NULL, 500, 6),
  (1056, 'FC_USERFIELD6', 3, NULL, 600, 7),
  (1057, 'FC_USERFIELD7', 3, NULL, 700, 8),
  (1058, 'FC_USERFIELD8', 3, NULL, 800, 9),
  (1059, 'FC_USERFIELD9', 3, NULL, 900, 10);

-- Sequences stand above every template id, so new rows never reuse one; the
-- first node the user creates gets id 1 and the identity record row 1.
DELETE FROM sqlite_sequence;
INSERT INTO sqlite_sequence (name, seq) VALUES
  ('TB_ALTVER', 120032),
  ('TB_BLOB', 5),
  ('TB_DBSMRY', 0),
  ('TB_FOLDERANCHCFG', 0),
  ('TB_GARBAGE', 0),
  ('TB_KENNODE', 0),
  ('TB_SYSCONF', 172),
  ('TB_TEMP', 0),
  ('TB_UFCFG', 1059);
