#include "main/shell_main.h"

int main(int argc, char** argv) { quarn::shell_main(argc, argv); }
