// Process entry of the kestrune executable (TEMPORARY placeholder).
#include "core/host.h"
int main(int, char **) { return 0; }
