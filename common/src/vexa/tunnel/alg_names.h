#pragma once
// Algorithm id <-> name translation for policy entries.

// Writes the crypto library's name of cipher `id` into `buffer` (at least 32
// bytes) and returns it; null when the id is unknown (no cipher).
char* GetEncAlgName(unsigned id, char* buffer);
// Same for digests.
char* GetHashAlgName(unsigned id, char* buffer);
// Algorithm id of `name`; 0 when unknown or null.
unsigned GetHashAlgCode(const char* name);
