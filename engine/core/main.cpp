#include "engine_main.h"

int main() {
    return ENG_iRunEngine();
}
