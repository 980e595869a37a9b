// Stand-in until the netplay pages land: the list stays empty.
#include "launcher/ui/vantra_moderation.h"

void vantra_moderation_load(const char*) {}
int vantra_moderation_count() { return 0; }
int vantra_moderation_get(int, char*, int, char*, int, int*) { return 0; }
void vantra_moderation_set(const char*, const char*, int) {}
