/*
 * Defines the program's one negotiation state, with every value starting at 0.
 */
#include "core/negotiation_state.h"

NegotiationState gNegotiation;
