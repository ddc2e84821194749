# Who this shell is: the settings of a build and every name and version derived from them, each
# written once. The main build and the fuzz project both include it.

# The package version, and the four-part shell version that the panel address reports to the
# platform: a value of its own, not derived from the package version.
set(QUARN_VERSION 1.2.0)
set(QUARN_SHELL_VERSION 1.2.0.11)

# The platform this shell serves and the panel it shows; fixed into the binary.
set(QUARN_APP_HOST "app.quarn.example" CACHE STRING "The platform's application host")
set(QUARN_PLATFORM_DOMAIN "quarn.example" CACHE STRING "The platform domain")
set(QUARN_PANEL "velmo" CACHE STRING "The panel this shell shows")

# The names of the package, all after the panel.
set(QUARN_EXECUTABLE "quarn-${QUARN_PANEL}")
set(QUARN_IDENTIFIER "io.quarn.desktop.${QUARN_PANEL}")
set(QUARN_PRODUCT_NAME "Quarn-${QUARN_PANEL}")
set(QUARN_DESCRIPTION "Quarn desktop standalone — ${QUARN_PANEL}")
string(REPLACE "-" "_" QUARN_INTERNAL_NAME "quarn_${QUARN_PANEL}")
