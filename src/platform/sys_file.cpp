// TEMPORARY placeholder (owned by the file-system work).
#include "platform/sys.h"
int Sys_OpenRead(const char *, int *h) { *h = -1; return -1; }
int Sys_OpenWrite(const char *p) { Sys_FatalError("Error opening %s", p); }
void Sys_CloseFile(int) {}
void Sys_SeekFile(int, int) {}
int Sys_ReadFile(int, void *, int) { return 0; }
int Sys_WriteFile(int, const void *, int) { return 0; }
int Sys_FileExists(const char *) { return -1; }
void Sys_MakeDir(const char *) {}
FILE *Sys_HandleStream(int) { return nullptr; }
