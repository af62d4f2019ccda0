// Code 1 of InternalFunction: the held image in a window.
#include "image_object.h"
#include "rastora_messages.h"

error_class* rastora_image_object::display_image() {
  if (error_class* e = check_image_open()) return e;
  // No window system to show the image on yet.
  return rastora_error(RASTORA_ERR_INVALID_PARAM, rastora_msg::kUnknownInternalFunction, __LINE__, 1);
}
