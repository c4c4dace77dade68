#include "platform/Text.h"

namespace detail {

unsigned char LowerCase1252(unsigned char byte) {
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 0xC0 && byte <= 0xDE && byte != 0xD7)) {
        return static_cast<unsigned char>(byte + 0x20);
    }
    switch (byte) {
        case 0x8A:  // S with caron
        case 0x8C:  // OE ligature
        case 0x8E:  // Z with caron
            return static_cast<unsigned char>(byte + 0x10);
        case 0x9F:  // Y with diaeresis
            return 0xFF;
        default:
            return byte;
    }
}

}  // namespace detail
