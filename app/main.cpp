// DirectSound Player: two sound slots in one window, over our own software mixer.
#include "ui/player_main.h"

int main(int argc, char** argv) {
    return ui::RunPlayer(argc, argv);
}
