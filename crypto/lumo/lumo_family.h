// Values shared by the two lumo2 family implementations (CLumoAlg on bytes, "lumo2" on words).
#pragma once

#include <cstdint>

namespace lumo {

// The family constant: the first 16 characters of "AqpkeicQhyd4%1.5i".
inline constexpr uint8_t kFamilyConstant[16] = {'A', 'q', 'p', 'k', 'e', 'i', 'c', 'Q',
                                                'h', 'y', 'd', '4', '%', '1', '.', '5'};

}  // namespace lumo
