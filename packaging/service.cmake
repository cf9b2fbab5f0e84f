# The systemd service of `ravo36k serve`: the unit template, its user (a
# sysusers.d file, made by postinst), and an example site file that the
# package installs as the configuration file /etc/ravo36k/site.json.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/ravo36k@.service DESTINATION lib/systemd/system)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/ravo36k.sysusers DESTINATION lib/sysusers.d
  RENAME ravo36k.conf)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/site.json DESTINATION share/ravo36k RENAME example-site.json)
# /etc for the package (prefix /usr), else etc/ under the prefix.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(ravo_etc /etc/ravo36k)
  else()
    set(ravo_etc \"\${CMAKE_INSTALL_PREFIX}/etc/ravo36k\")
  endif()
  file(INSTALL \"${CMAKE_CURRENT_LIST_DIR}/site.json\" DESTINATION \"\${ravo_etc}\")
")
list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/postinst ${CMAKE_CURRENT_LIST_DIR}/conffiles)
