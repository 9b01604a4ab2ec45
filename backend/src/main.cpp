// The service's entry point; everything else lives in the libraries.
#include "app/service.hpp"

int main() { return melvo::runService(); }
