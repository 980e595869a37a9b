// The netplay moderation list: accounts the player ignores (their chat is
// hidden) or blocks (hidden everywhere, and handed to the backend), kept in
// moderation.ini. Process-wide state, UI thread only.
#pragma once

// Empties the list and reads <folder>/moderation.ini ("." for null or "").
void vantra_moderation_load(const char* folder);
// 0 written; -1 never loaded or the file could not be written.
int vantra_moderation_save();
// 0 not listed, 1 ignored, 2 blocked.
int vantra_moderation_level(const char* id);
bool vantra_moderation_is_ignored(const char* id);
bool vantra_moderation_is_blocked(const char* id);
// Adds, changes (level 1 or 2) or removes (level 0) an entry, then saves. An
// id that could not be written back as a key (';', '=', '#', '[', a blank or
// a control character) is refused.
void vantra_moderation_set(const char* id, const char* label, int level);
int vantra_moderation_count();
int vantra_moderation_get(int index, char* id, int id_size, char* name, int name_size, int* level);
// The blocked ids joined by ';' into buffer (cut at a whole id); the result is
// the full length without the NUL, also when cut.
unsigned vantra_moderation_blocked_list(char* buffer, unsigned capacity);
// Whether an account id can be listed (and written back as a key).
bool vantra_moderation_id_allowed(const char* id);
// Cuts leading blanks and tabs and trailing blanks, tabs, CR and LF in place.
char* vantra_moderation_trim(char* text);
