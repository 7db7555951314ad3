// Host-build controls that have no Windows counterpart: the host stands in
// for the system's ANSI code page, which tests may switch.
#pragma once

void HostSetCodePage(int codePage);  // 1252 (default) or 932
int HostCodePage();
