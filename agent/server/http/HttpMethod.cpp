/*
 * Keeps one handler factory per method type in a table built on first use, so registrations made
 * during static initialisation find it constructed.
 */
#include "agent/server/http/HttpMethod.h"

HttpMethodTable& HttpMethodTable::Default() {
  static HttpMethodTable table;
  return table;
}

int HttpMethodTable::Register(HttpMethodType type, HttpMethodFactory factory) {
  if (type > HTTP_UNKNOWN && type < kHttpMethodTypeCount) factories_[type] = factory;
  return 1;
}

HttpMethodFactory HttpMethodTable::Find(HttpMethodType type) const {
  if (type <= HTTP_UNKNOWN || type >= kHttpMethodTypeCount) return nullptr;
  return factories_[type];
}
