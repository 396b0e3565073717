#pragma once
// SimpleIni, 8-bit characters with case-insensitive section and key names.
// Include this instead of <SimpleIni.h>: the wide-character converters are
// not needed and their header is not installed.
#ifndef SI_NO_CONVERSION
#define SI_NO_CONVERSION
#endif
#include <SimpleIni.h>

using IniDocument = CSimpleIniA;
