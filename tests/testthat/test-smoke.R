test_that("a seeded draw repeats", {
  set.seed(1)
  first <- draw_next_states(c(0, 2), health_transitions, n = 20)
  set.seed(1)
  expect_identical(draw_next_states(c(0, 2), health_transitions, n = 20), first)
})
