// kiv-zova: the editor process. Its catalog and update key comes from the build
// (KIV_UPDATER_PUBKEY), so one set of libraries makes programs of different keys.
#include "app/shell/start.h"

int main(int argc, char** argv) { return app::run(argc, argv, KIV_UPDATER_PUBKEY); }
