/* Ids of the module's string table (brenvale.rc).  Plain defines, so the
 * resource script can include this file too. */
#ifndef BRENVALE_STRING_IDS_H
#define BRENVALE_STRING_IDS_H

/* 1001 and 1002 are read by no code: the module's string table holds the
 * certificate warning's title and text beside the prompt's, ids 1001 to 1007
 * without a gap. */
#define IDS_CERT_WARNING_TITLE 1001
#define IDS_CERT_WARNING_TEXT 1002
#define IDS_PROMPT_TITLE 1003
#define IDS_OK 1004
#define IDS_CANCEL 1005
#define IDS_FONT_FACE 1006
#define IDS_FONT_SIZE 1007

#endif
