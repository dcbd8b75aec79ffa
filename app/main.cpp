// DirectSound Player: two sound slots in one window, over our own software mixer.
#include "app/player.h"

int main(int argc, char** argv) {
    return app::RunPlayer(argc, argv);
}
