#include "main/driver.h"

int main(int argc, char** argv) { return vove::run_main(argc, argv); }
