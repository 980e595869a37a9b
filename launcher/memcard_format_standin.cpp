// Stand-in until new memory-card files land: no card can be created here,
// so the request fails and nothing changes.
int vantraui_memcard_format_file(const char*) { return -1; }
