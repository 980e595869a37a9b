// The netplay moderation list (ignored and blocked accounts), moderation.ini.
#pragma once

void vantra_moderation_load(const char* folder);
int vantra_moderation_count();
int vantra_moderation_get(int index, char* id, int id_size, char* name, int name_size, int* level);
void vantra_moderation_set(const char* id, const char* name, int level);
