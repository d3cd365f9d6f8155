// kiv-zova: the editor process.
#include "app/shell/start.h"

int main(int argc, char** argv) { return app::run(argc, argv); }
