# Read by cpack before it installs the project into its staging directory:
# marks that install, so that cmake/install_finish.cmake tells it apart from
# one made with `cmake --install`.
set(ENV{TAMSK_PACKAGE_STAGING} 1)
