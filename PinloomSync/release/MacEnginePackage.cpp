/*
 * Joins `url` and `executablePath`, adding a slash unless `url` is empty or ends in one.
 */
#include "PinloomSync/release/MacEnginePackage.h"

namespace pinloom {

std::string MacEnginePackage::executable() const {
    std::string path = url;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + std::string(executablePath);
}

}  // namespace pinloom
