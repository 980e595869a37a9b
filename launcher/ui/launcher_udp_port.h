// Local UDP port probes and the port inside "host:port" endpoint texts. A
// probe binds a socket and closes it at once; nothing is ever sent.
#pragma once

bool launcher_udp_port_available(int port);
// The first free port of base, base + 1, ... (count tries), or -1.
int launcher_udp_find_free_port(int base, int count);
// "0.0.0.0:<port>" with the first free port of 7778..7809: 0, or -1 (none
// free, or the buffer is null, below 16 bytes or too small).
int launcher_udp_prepare_guest_bind(char* buffer, int capacity);
// The port after the last ':', or 7777 when there is none usable.
int launcher_endpoint_port(const char* text);
// Rewrites the port of an endpoint text in place: 0, or -1 (bad port, a host
// part over 63 bytes, or the result did not fit).
int launcher_endpoint_set_port(char* text, int capacity, int port);
