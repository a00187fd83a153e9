#pragma once
// Pictures of the shell's numbered image list (node icons, the pin pictures
// of the content tabs). Until the program's own picture table exists they
// come from the widget style: a folder for the container pictures, a page
// for the rest, and never a blank.

#include <QIcon>

namespace NodeImages {

inline constexpr int PinnedImage = 36;
inline constexpr int UnpinnedImage = 37;

QIcon Picture(int AIndex);

} // namespace NodeImages
