#include "core/net/WebResponse.h"

namespace Core {
namespace Net {

WebResponse::WebResponse() {}

WebResponse::~WebResponse() {}

}  // namespace Net
}  // namespace Core
