// Quarn desktop bridge. Each part below runs on its own, so a failure in one leaves the others working.
