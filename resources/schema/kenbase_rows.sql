-- Configuration items of the kenbase template.

INSERT INTO TB_SYSCONF (FN_CFGITMID, FC_NAME, FC_VALUE, FN_DSTATE, FN_ALTVER) VALUES
  (-22, 'SV.KBT', '20160220', 1, NULL),
  (-6, 'SYS.DBFlag', 'TKB@BRWTS', 1, NULL),
  (7, 'USR.Enc', NULL, 1, 1),
  (8, 'USR.Cover', NULL, 1, 1);
