#pragma once
// Fixed texts of the classic settings page's head (ClassicPageScript.cpp).
namespace web {
extern const char kBanner1[];
extern const char kBanner2[];
extern const char kConstructionHead[];
extern const char kConstructionBody[];
extern const char kBehaviour[];
}  // namespace web
